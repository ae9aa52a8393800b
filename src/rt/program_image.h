// The program-image format is declared below the graphics-service layer, which reads images too.
#ifndef KIV_RT_PROGRAM_IMAGE_H
#define KIV_RT_PROGRAM_IMAGE_H

#include "kmd/program_image.h"

#endif
