// Which way a pass goes, from a program's arguments down to the bytes.
#pragma once

namespace corvexan {

enum class Direction { encrypt, decrypt };

}  // namespace corvexan
