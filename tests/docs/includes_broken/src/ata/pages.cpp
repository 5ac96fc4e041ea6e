#include <vector>
#include "ata/other.h"
#include "not/here.h"
#include "wire/bytes.h"
