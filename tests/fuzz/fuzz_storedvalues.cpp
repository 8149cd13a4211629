// One execution's values text of a day file, read as the history's loader and the stored run's
// export read it. Besides crashes it checks that the reader agrees with Qt's JSON reader: an array
// exactly when the JSON reader sees one, one value per element, the element's number or NaN.

#include "fuzzsupport.h"
#include "logging/storedvalues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    std::vector<double> values;
    const bool array = StoredValues::parse(input, values);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    const bool jsonArray = error.error == QJsonParseError::NoError && document.isArray();
    fuzz::check(array == jsonArray);
    if (!array) {
        fuzz::check(values.empty());
        return 0;
    }
    const QJsonArray elements = document.array();
    fuzz::check(values.size() == std::size_t(elements.size()));
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const double value = values[std::size_t(i)];
        if (!elements.at(i).isDouble()) {
            fuzz::check(std::isnan(value));
            continue;
        }
        // The same number (the JSON reader keeps no sign on 0), or both not a number.
        const double expected = elements.at(i).toDouble();
        fuzz::check((std::isnan(value) && std::isnan(expected)) || value == expected);
    }
    return 0;
}
