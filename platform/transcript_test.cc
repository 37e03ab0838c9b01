#include "platform/transcript.h"
