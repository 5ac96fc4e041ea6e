#include "wire/bytes.h"
#include "ata/other.h"
#include <vector>
#include "not/here.h"
