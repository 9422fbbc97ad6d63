#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace validator {

struct FieldError {
  std::string path;     // full path with the top record's name, e.g. "ArticlesCreateRequest.Steps[2].StepName"
  std::string message;  // the English message
};

// Thrown by ParseAndValidate when rules fail; the error handler answers 422 with them.
struct ValidationErrors : std::runtime_error {
  std::vector<FieldError> fields;
  explicit ValidationErrors(std::vector<FieldError> f)
      : std::runtime_error("validation failed"), fields(std::move(f)) {}
};

}  // namespace validator
