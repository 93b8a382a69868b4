/*
 * Looks up the step-5 baud table by index or by text, and turns a byte count into line time.
 */
#include "core/update_rates.h"

namespace qz {

bool isValidUpdateBaudIndex(int index)
{
    return index >= 0 && index < static_cast<int>(kUpdateBaudRates.size());
}

int updateBaudIndexOf(const QString& text)
{
    for (int i = 0; i < static_cast<int>(kUpdateBaudRates.size()); ++i)
        if (text == QLatin1String(kUpdateBaudRates[i].text))
            return i;
    return -1;
}

qint32 lineTimeMs(qint64 bytes, qint32 baudRate)
{
    if (baudRate <= 0 || bytes <= 0)
        return 0;
    // Rounds up bytes·10000/baud: 100 bytes at 9600 give 1000000/9600 = 104.17, so 105 ms.
    return static_cast<qint32>((bytes * 10 * 1000 + baudRate - 1) / baudRate);
}

}  // namespace qz
