// The general (%g) text form of numbers with the fewest digits that read back
// as the same number, written straight into a caller's buffer.
//
// base::AppendNumber gives the same text for doubles; these versions never
// allocate beyond growing the buffer (the value digests hash numbers by the
// thousand) and also serve 32-bit floats, whose shortest form is shorter.
#ifndef TELDRIX_SDK_MODEL_NUMBER_TEXT_H_
#define TELDRIX_SDK_MODEL_NUMBER_TEXT_H_

#include <string>

namespace model::internal {

void appendNumber(std::string& out, double value);
void appendNumber(std::string& out, float value);

std::string formatNumber(double value);
std::string formatNumber(float value);

}  // namespace model::internal

#endif  // TELDRIX_SDK_MODEL_NUMBER_TEXT_H_
