#include "ata/other.h"
