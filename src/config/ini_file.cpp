#include "config/ini_file.h"
