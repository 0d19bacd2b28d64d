// Logs one line of each level, for the start-up test of the log module.
#include "log.h"

static const char* const __log_tag = "Probe";

int main()
{
    LOG_INFO("info");
    LOG_DEBUG("debug");
    LOG_ERROR("error");
    LOG_INFO("last");
    return 0;
}
