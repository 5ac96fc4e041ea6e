/*
 * Keeps one process-wide pointer to the installed platform; each scope saves the previous one, so
 * scopes must end in reverse order.
 */
#include "platform/platform.h"

namespace orvane::platform {
namespace {
Platform* installed = nullptr;
}  // namespace

Platform& CurrentPlatform() { return installed != nullptr ? *installed : DefaultPlatform(); }

ScopedPlatform::ScopedPlatform(Platform& platform) : previous_(installed) { installed = &platform; }

ScopedPlatform::~ScopedPlatform() { installed = previous_; }

}  // namespace orvane::platform
