/*
 * Turns an opened job into a DownloadRequest, taking the unpacked paths from the job and the
 * options and timeouts from its manifest.
 */
#include "job/job_file.h"

namespace ov::job {

DownloadRequest RequestForJob(const OpenedJob& job) {
    const JobManifest& m = job.Manifest();
    DownloadRequest request;
    request.imagePath = job.ImagePath();
    request.extraFilesFrom = job.ExtraFilesSettings();
    request.options = m.options;
    request.dataTimeoutMs = m.dataTimeoutMs;
    request.handshakeTimeoutMs = m.handshakeTimeoutMs;
    request.continuousDownload = m.continuousDownload;
    return request;
}

}  // namespace ov::job
