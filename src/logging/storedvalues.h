#pragma once
// One execution's values as a day file stores them: a JSON array whose elements are the job's
// results in definition order, numbers where the result was one. Read without building a JSON
// document when the array holds plain numbers only (what the writer stores); any other array
// takes the JSON reader, so that both read the same. Any thread.

#include <QByteArrayView>

#include <vector>

namespace StoredValues {

// values gets one entry per element: its number, or NaN where the element is no number. False
// (values empty) when text is not a JSON array.
bool parse(QByteArrayView text, std::vector<double> &values);

} // namespace StoredValues
