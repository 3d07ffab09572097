// The server-operation window message (dwData 132) that other processes send
// to the development web server: add or update a server, optionally start it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/exception.h"

namespace webserver {

// The payload ends before what its counts announce.
QOR_DECLARE_EXCEPTION(EReadError, platform::Exception);

constexpr std::uint32_t CopyDataServerOperation = 132;

enum class TOperationId : std::uint8_t { opAddServer = 0 };

struct TServerOperation {
  std::uint8_t OperationId = 0;  // TOperationId; other values are carried as sent
  bool Start = false;
  QString BaseUrl;
  QString Root;
};

// Reads the bytes at Position as a signed 32-bit little-endian count and
// that many UTF-8 bytes; EReadError when they are not all there.
QString ReadUtf8String(const QByteArray& Bytes, qsizetype& Position);

// Operation byte, start byte, base URL and root (each count + UTF-8); bytes
// after the root are ignored. EReadError for a short payload.
TServerOperation DecodeServerOperation(const QByteArray& Bytes);

}  // namespace webserver
