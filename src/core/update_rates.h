#pragma once
// The update baud rates of step 5, in one table: what the port settings
// dialog offers, what the command line takes, the code the baud-rate command
// carries, and what a number of bytes takes on the line at a rate.

#include <QString>
#include <QtGlobal>
#include <array>

namespace qz {

struct UpdateBaudRate {
    qint32 rate;
    quint8 code;       // nn of the baud-rate command
    const char* text;  // as the dialog lists it and the command line takes it
};
// By UpdateBaudIndex.
inline constexpr std::array<UpdateBaudRate, 6> kUpdateBaudRates{{
    {9600, 0x03, "9600"},
    {19200, 0x04, "19200"},
    {31250, 0x05, "31250"},
    {38400, 0x06, "38400"},
    {76800, 0x07, "76800"},
    {153600, 0x08, "153600"},
}};
inline constexpr int kDefaultUpdateBaudIndex = 3;  // 38400

bool isValidUpdateBaudIndex(int index);
// The index of a rate given as text, -1 when it is not offered.
int updateBaudIndexOf(const QString& text);
// Milliseconds that `bytes` take on the line at `baudRate`, 10 bits a byte,
// rounded up; 0 for a rate of 0.
qint32 lineTimeMs(qint64 bytes, qint32 baudRate);

}  // namespace qz
