// Readable QString values in GoogleTest failure messages.
#pragma once

#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
static inline void PrintTo(const QString& AValue, std::ostream* AOut) { *AOut << '"' << AValue.toStdString() << '"'; }
QT_END_NAMESPACE
