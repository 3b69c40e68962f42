// What --help and --version print.
#pragma once

namespace simulator {

const char* usageText();
const char* versionText();

}  // namespace simulator
