/*
 * Turns the outcome of one threshold load into agent-log entries, each composed in a stack buffer.
 * Tell runs once the parser is freed; TellNotLoaded serves loads that end before any reading.
 */
#include "load_log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "dwo.h"
#include "vemcth/vemcth.h"

void vemcth::Tell(const Told& told, const char* path, uint32_t refused) {
  char message[kMessageSize];
  if (told.parseError[0] != '\0') MUZOV_insert_log("EMCTHX01", told.parseError, "XML Parser");
  // An absent file (ENOENT) or a directory (EISDIR) adds no entry here.
  if (told.openError == ENOMEM) {
    snprintf(message, sizeof message, "Storage ran out opening %s; none of its thresholds is in force", path);
    MUZOV_insert_log("EMCTHX02", message, "Loader");
  }
  // A stop can come with nothing refused, when held bytes cannot grow; the entry then ends in 0.
  if (refused > 0 || told.stopped) {
    if (told.stopped) {
      snprintf(message, sizeof message, "Storage ran out loading %s; reading stopped, elements ignored before it: %u",
               path, refused);
    } else {
      snprintf(message, sizeof message, "Storage ran out loading %s; elements ignored: %u", path, refused);
    }
    MUZOV_insert_log("EMCTHX02", message, "Loader");
  }
  // Tested first because this status is not an errno that strerror_r could describe.
  if (told.readError == VEM_STATUS_FILE_CHANGED) {
    snprintf(message, sizeof message,
             "%s changed while it was read; reading stopped, and only the situations completed before the change "
             "are in force",
             path);
    MUZOV_insert_log("EMCTHX03", message, "Loader");
  } else if (told.readError != 0) {
    char reason[256];
    // Needs the GNU strerror_r, which returns the text and may leave reason unused; the XSI one
    // returns an int.
    snprintf(message, sizeof message,
             "Unable to read %s: %s; reading stopped, and only the situations completed before it are in force", path,
             strerror_r(told.readError, reason, sizeof reason));
    MUZOV_insert_log("EMCTHX03", message, "Loader");
  }
}

void vemcth::TellNotLoaded(const char* what, const char* path) {
  char message[kMessageSize];
  snprintf(message, sizeof message, "Storage ran out creating %s for %s; none of its thresholds is in force", what,
           path);
  MUZOV_insert_log("EMCTHX02", message, "Loader");
}
