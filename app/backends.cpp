#include "backends.hpp"
