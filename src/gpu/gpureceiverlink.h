#pragma once
// The GPU windows keep their receivers the way every fed window does.

#include "core/datareceiverlink.h"

using GpuReceiverLink = DataReceiverLink;
