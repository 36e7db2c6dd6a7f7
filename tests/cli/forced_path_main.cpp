// corvexan with its cipher kernel forced to one path, so the command-line
// tests can run against every path the machine supports. Linked with
// --wrap=corvexan_idea_path_choice; a path the CPU lacks leaves the widest one.
// Test builds only.
#include "driver/run.hpp"
#include "idea/blocks.hpp"

extern "C" int __wrap_corvexan_idea_path_choice(int widest);

extern "C" int __wrap_corvexan_idea_path_choice(int widest) {
  constexpr corvexan::IdeaPath kForced = corvexan::IdeaPath::CORVEXAN_FORCED_PATH;
  return corvexan::idea_path_supported(kForced) ? static_cast<int>(kForced) : widest;
}

int main(int argc, char** argv) {
  return corvexan::corvexan_main(argc, argv);
}
