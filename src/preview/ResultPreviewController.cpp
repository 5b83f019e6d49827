#include "preview/ResultPreviewController.h"
