// The failure for a system error on one of the data files, with the kind that names its cause.
#pragma once

#include <string>

#include "core/failure.h"

namespace vandrel {

// `error` is an errno value. A missing file is FileNotFound, a refused permission AccessDenied, a
// folder in the file's place NotRegularFile; anything else is `otherwise`.
Failure posixFileFailure(int error, const std::string& displayName, FailureKind otherwise);

}  // namespace vandrel
