// The native upload of an archive through the backend: starting, resuming and pausing it, and its
// progress.

import {
  invokeCommand,
  listenEvent,
  type DatasetFolder,
  type UploadProgress,
  type UploadResult,
} from '../../../lib/native/invoke';

export type { UploadProgress, UploadResult } from '../../../lib/native/invoke';

const UPLOAD_GUARD = 'S3 upload is only available in the desktop application';

export function uploadViaBackendApi(
  apiUrl: string,
  authToken: string,
  archivePath: string,
  clientId: string,
  datasetName: string,
  datasetFolder?: DatasetFolder | null,
): Promise<UploadResult> {
  return invokeCommand(
    'upload_to_s3_via_backend_api',
    { apiUrl, authToken, archivePath, clientId, datasetName, datasetFolder: datasetFolder ?? null },
    { prefix: 'Failed to upload via backend API: ', guard: UPLOAD_GUARD },
  );
}

export function resumeBackendApiUpload(uploadStateJson: string, authToken: string): Promise<UploadResult> {
  return invokeCommand(
    'resume_backend_api_upload_cmd',
    { uploadStateJson, authToken },
    {
      prefix: 'Failed to resume backend API upload: ',
      guard: UPLOAD_GUARD,
    },
  );
}

export function pauseS3Upload(uploadId: string): Promise<null> {
  return invokeCommand('pause_s3_upload', { uploadId }, { prefix: 'Failed to pause S3 upload: ' });
}

export const onUploadProgress = (handler: (p: UploadProgress) => void) => listenEvent('upload-progress', handler);
