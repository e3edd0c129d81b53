/*
 * Deletes a media object through its virtual destructor; null does nothing.
 */
#include "platform/rtsp/Medium.h"

void Medium::close(Medium* medium)
{
    delete medium;
}
