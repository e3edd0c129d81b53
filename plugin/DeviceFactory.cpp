/*
 * Ties the plug-in instance to its device class: CreateDevice returns a new CDevice that the
 * caller owns.
 */
#include "device/Device.h"
#include "plugin/RavikIpInstance.h"

ipDevice* RavikIpInstance::CreateDevice(int number) { return new CDevice(number); }
