// The library's version as a what(1) string in its read-only data, the
// same on every platform: `what libOrvane.so` and `orvane --version` find it
// in the file. It is kept in step with the version resource (version.rc).
namespace {
[[gnu::used]] const char kVersionTag[] = "@(#)Orvane library 1.0.0.424";
}  // namespace
