#pragma once
// NetworkInterfaceHelper lives with the default listing it falls back to.
#include <Halyard/Networking/DefaultNetworkInfoHelper.h>
