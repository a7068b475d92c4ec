# Sources the Windows build leaves out for now, each with the reason.
set(VARLUNE_WINDOWS_NOT_YET)
