// What the C interface's opaque types hold, and the conversions its calls
// share.
#pragma once

#include <corvexan.h>

#include <cstdint>
#include <optional>

#include "base/wipe.hpp"
#include "capi/key.hpp"
#include "capi/pass.hpp"
#include "container/layout.hpp"

struct cvx_key {
  corvexan::Secret<corvexan::capi::Schedules> schedules;
};

struct cvx_stream {
  cvx_stream(corvexan::Direction direction, const corvexan::IDEAkey& schedule,
             std::int32_t length_field, std::uint64_t plain_length)
      : pass(direction, schedule, length_field), announced(plain_length) {}
  corvexan::capi::Pass pass;
  std::uint64_t announced;  // encryption: the plain bytes it takes, exactly
};

namespace corvexan::capi {

// The verdict as the interface gives it, from the container's own.
cvx_verdict verdict_of(const ContainerVerdict& v, std::optional<std::int32_t> length);

}  // namespace corvexan::capi
