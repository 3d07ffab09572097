/*
 * Decodes the server-operation payload: an operation byte, a start byte, then the base URL and the
 * root as length-prefixed UTF-8. Every read goes through Need first, so a short or negatively
 * counted payload raises EReadError instead of reading past the buffer.
 */
#include "webserver/umessage.h"

namespace webserver {

namespace {

void Need(const QByteArray& Bytes, qsizetype Position, qint64 Count) {
  if (Count < 0 || Position + Count > Bytes.size()) throw EReadError("Stream read error");
}

}  // namespace

QString ReadUtf8String(const QByteArray& Bytes, qsizetype& Position) {
  Need(Bytes, Position, 4);
  std::uint32_t raw = 0;
  for (int i = 0; i < 4; ++i)
    raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(Bytes[Position + i])) << (8 * i);
  Position += 4;
  // A raw count of 0x80000000 or more turns negative here, and Need rejects it.
  const auto count = static_cast<std::int32_t>(raw);
  Need(Bytes, Position, count);
  QString text = QString::fromUtf8(Bytes.constData() + Position, count);
  Position += count;
  return text;
}

TServerOperation DecodeServerOperation(const QByteArray& Bytes) {
  TServerOperation operation;
  qsizetype position = 0;
  Need(Bytes, position, 2);
  operation.OperationId = static_cast<std::uint8_t>(Bytes[0]);
  operation.Start = Bytes[1] != 0;
  position = 2;
  operation.BaseUrl = ReadUtf8String(Bytes, position);
  operation.Root = ReadUtf8String(Bytes, position);
  return operation;
}

}  // namespace webserver
