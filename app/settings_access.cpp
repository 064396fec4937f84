#include "settings_access.hpp"
