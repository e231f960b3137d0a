// Thrown by BigInteger when an operation cannot give a result.
#pragma once
#include <exception>
#include <string>

namespace QAVAPI {

class ArithmeticException : public std::exception {
 public:
  explicit ArithmeticException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace QAVAPI
