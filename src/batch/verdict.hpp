// How check names what it finds of one container. Pure.
#pragma once

#include "container/layout.hpp"

namespace corvexan::batch {

// How check names a container form.
const char* verdict_name(ContainerForm form);

}  // namespace corvexan::batch
