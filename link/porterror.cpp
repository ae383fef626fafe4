#include "porterror.h"

namespace {

// For logs and debuggers only; the user reads the window's words for the failure.
std::string summary(const PortFailure& f) {
    return "port failure " + std::to_string(static_cast<int>(f.kind)) + " on " +
           f.realDevice.toStdString() +
           (f.systemText.isEmpty() ? std::string() : ": " + f.systemText.toStdString());
}

} // namespace

PortError::PortError(PortFailure failure)
    : std::runtime_error(summary(failure)), m_failure(std::move(failure)) {}
