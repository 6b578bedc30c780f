#include "widgets/clickable.h"
