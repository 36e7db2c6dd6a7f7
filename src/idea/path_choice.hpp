// The choice of the cipher path cipher_idea_blocks takes when the caller names
// none. The shipped builds take the widest one; the test binaries forced to one
// path wrap this call at link time (--wrap=corvexan_idea_path_choice), so no
// setting lives in the library.
#pragma once

// Gets the widest supported path as an IdeaPath value and returns the one to
// take; a value that names no supported path means the widest.
extern "C" int corvexan_idea_path_choice(int widest);
