// The module's entry. It has no main: the page calls the functions of
// corvexan_web.h, which the object library brings in. It holds the one
// context those functions work in: each copy of the module (the page runs one
// per worker) has its own memory, and is called from its one thread.
#include "web/context.hpp"

namespace corvexan::web {

Context& module_context() {
  static Context context;
  return context;
}

}  // namespace corvexan::web
