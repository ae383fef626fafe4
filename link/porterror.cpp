#include "porterror.h"

PortError::PortError(const QString& device, const QString& portText)
    : std::runtime_error((device + QStringLiteral(": ") + portText).toStdString()),
      m_device(device), m_portText(portText) {}

QString PortError::message() const {
    return QStringLiteral("%1\n\nDevice: %2").arg(m_portText, m_device);
}
