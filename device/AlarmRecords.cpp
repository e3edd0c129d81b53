/*
 * Turns an unsigned number into bit text, lowest bit first: 6 gives "011".
 */
#include "device/AlarmRecords.h"

std::string BitsToText(uint32_t n)
{
    std::string digits;
    for (; n != 0; n >>= 1) digits.push_back((n & 1) ? '1' : '0');
    return digits;
}
