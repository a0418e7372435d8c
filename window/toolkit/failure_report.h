#pragma once

#include <QString>
#include <exception>

namespace vandrel::toolkit {

// The German text of the error report: the kind of failure and what it concerns.
QString reportText(const std::exception& failure);

}  // namespace vandrel::toolkit
