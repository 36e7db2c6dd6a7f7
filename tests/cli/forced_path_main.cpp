// corvexan with its cipher kernel forced to one path, so the command-line
// tests can run against every path the machine supports. Test builds only.
#include "driver/run.hpp"
#include "idea/blocks.hpp"

int main(int argc, char** argv) {
  corvexan::force_idea_path(corvexan::IdeaPath::CORVEXAN_FORCED_PATH);
  return corvexan::corvexan_main(argc, argv);
}
