#include "fail.h"

#include <iostream>

int Fail(const std::string& message) {
  std::cerr << "vemcth: " << message << "\n";
  return kExitUnusable;
}

std::string At(const std::string& file, uint64_t line, uint64_t column) {
  return file + ":" + std::to_string(line) + (column != 0 ? ":" + std::to_string(column) : "");
}

std::string Grouped(uint64_t number) {
  std::string digits = std::to_string(number);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}
