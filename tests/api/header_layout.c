/* The public header as a C11 host includes it. Its static assertions pin
 * the sizes and offsets of the workload records; compiled for 32-bit x86
 * as well, where the System V ABI aligns a double in a structure on 4
 * bytes only. */
#include "orvane/orvane.h"

int main(void) {
  return (int)(sizeof(VantrelWorkloadRecord) + sizeof(VantrelWorkloadRecord2)) - 10128;
}
