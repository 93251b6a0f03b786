/*
 * Hands callers one shared constant binding, built on first use.
 */
#include <Halyard/Services/HttpBinding.h>

namespace Halyard::Services {

const HttpBinding& HttpBinding::Default() {
    static const HttpBinding binding;
    return binding;
}

}  // namespace Halyard::Services
