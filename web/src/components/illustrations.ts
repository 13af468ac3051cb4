// The six illustrations of the introduction and welcome slides.
import camera from '../assets/illustrations/camera.webp';
import device from '../assets/illustrations/device.webp';
import prepare from '../assets/illustrations/prepare.webp';
import privacy from '../assets/illustrations/privacy.webp';
import scripts from '../assets/illustrations/scripts.webp';
import voice from '../assets/illustrations/voice.webp';

export const ILLUSTRATIONS = { camera, device, prepare, privacy, scripts, voice } as const;
