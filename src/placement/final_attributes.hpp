// What the result takes of the input besides its bytes: owner and group,
// permission bits and access list. tempfile.$$$ stays readable by its owner
// alone until the result has its final name, so a result stranded there by any
// failure is private.
#pragma once

#include "placement/place_result.hpp"

namespace corvexan {

// The input's owner and group, where the run may give them (root always, a
// user only a group of theirs). Where they cannot be given, the result stays
// the runner's, which is no error. The permission bits stay 0600.
void give_input_owner(const PlacementRequest& request);

// What the result could be given of the input's access.
struct FinalAttributes {
  bool access_list = true;  // false: the result has its owner's permission bits only
  bool mode_kept = true;    // false: the file system shows more than the input's bits
};

// Once the result has its final name, and only then: the input's permission
// bits and access list, through the run's own descriptor; then, when
// `durable`, the result, the input's directory and the temporary's synced. An
// access list the result cannot take leaves it its owner's bits only.
FinalAttributes apply_final_attributes(const PlacementRequest& request, bool durable);

}  // namespace corvexan
