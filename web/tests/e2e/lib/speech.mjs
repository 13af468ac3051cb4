// Speech of espeak-ng played into the test session's null sink, whose monitor is the default source.
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';

// Speech of espeak-ng as a WAV file.
export function synthesise(work, name, text, wordsPerMinute) {
  const wav = join(work, name);
  const made = spawnSync('espeak-ng', ['-v', 'es', '-s', String(wordsPerMinute), '-w', wav, text], { timeout: 20_000 });
  if (made.status !== 0) throw new Error(`espeak-ng failed: ${made.stderr}`);
  return wav;
}

// Speech played over and over into the null sink; returns the function that stops it.
export function speak(work) {
  const wav = synthesise(work, 'speech.wav', 'Hola, esta es una prueba del micrófono. Uno, dos, tres, probando.', 150);
  const loop = spawn('sh', ['-c', 'while :; do paplay --device=vq_test_sink "$0" || exit 1; done', wav], {
    stdio: 'ignore',
    detached: true,
  });
  return () => {
    try {
      process.kill(-loop.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  };
}

// Speech played once into the null sink; resolves when it has been played.
export function speakOnce(wav) {
  return new Promise((resolve, reject) => {
    const play = spawn('paplay', ['--device=vq_test_sink', wav], { stdio: 'ignore' });
    play.once('error', reject);
    play.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`paplay ended with ${code}`))));
  });
}
