/*
 * Gives each container form a fixed text; a value outside the four named cases reads as "not a
 * container".
 */
#include "batch/verdict.hpp"

namespace corvexan::batch {

const char* verdict_name(ContainerForm form) {
  switch (form) {
    case ContainerForm::not_a_container:
      return "not a container";
    case ContainerForm::cut:
      return "cut";
    case ContainerForm::whole:
      return "whole";
    case ContainerForm::extra_bytes:
      return "extra bytes";
  }
  return "not a container";
}

}  // namespace corvexan::batch
