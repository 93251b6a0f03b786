// The pose records are header-only; this unit gives the library its target.
#include <Kestrel/VR/RenderPoseV2.h>
