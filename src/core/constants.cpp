// The constants are header-only; this unit gives the module its library.
#include "core/constants.hpp"
