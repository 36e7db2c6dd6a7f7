#include "idea/path_choice.hpp"

// A call of its own in its own object file, so that a test build can wrap it
// at link time.
extern "C" int corvexan_idea_path_choice(int widest) {
  return widest;
}
