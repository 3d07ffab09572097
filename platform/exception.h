// Base of the system's exception classes: a message and the class name the
// system gives the exception (never a compiler-mangled type name).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 private:
  std::string message_;
};

}  // namespace platform

// Declares an exception class of the system: the C++ name is the name shown.
#define QOR_DECLARE_EXCEPTION(Name, Base)                                  \
  class Name : public Base {                                               \
    using BaseType = Base;                                                 \
                                                                           \
   public:                                                                 \
    using BaseType::BaseType;                                              \
    const char* ClassName() const noexcept override { return #Name; }      \
  }
