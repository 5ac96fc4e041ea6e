/*
 * Hands the platform layer's PrintableText straight to text::PrintableText.
 */
#include "platform/printable_text.h"

#include "text/printable_text.h"

namespace orvane::platform {

std::string PrintableText(std::string_view bytes) { return text::PrintableText(bytes); }

}  // namespace orvane::platform
