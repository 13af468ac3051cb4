// The package table the build generates from what it ships.
import { describe, expect, it } from 'vitest';
import { packages, sqlcipher } from 'virtual:licenses';
import { debianLicense } from '../../tools/licenses.mjs';

describe('generated licence data', () => {
  it.each([
    [/^react$/, /MIT/],
    [/^SQLCipher$/, /BSD/],
    [/^sherpa-onnx$/, /Apache-2\.0/],
    [/^ONNX Runtime$/, /MIT/],
    [/^webkit2gtk$/, /BSD|LGPL/],
    [/^libsecret$/, /LGPL/],
  ])('lists %s with its licence', (name, license) => {
    const row = packages.find((p) => name.test(p.name));
    expect(row, String(name)).toBeDefined();
    expect(row!.license).toMatch(license);
    expect(row!.version).not.toBe('');
  });

  it('carries the SQLCipher notice and only production packages of the page', () => {
    expect(sqlcipher).toMatch(/ZETETIC LLC/);
    expect(packages.some((p) => p.name === 'vite' || p.name === 'typescript')).toBe(false);
  });

  it('reads a Debian copyright file', () => {
    const dep5 =
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: x\n\nFiles: debian/*\nLicense: GPL-2+\n\nFiles: *\nCopyright: me\nLicense: LGPL-2.1+\n';
    expect(debianLicense(dep5)).toBe('LGPL-2.1+');
    expect(debianLicense('Permission is hereby granted, free of charge, to any person')).toBe('MIT');
    expect(debianLicense('nothing here')).toBe('see copyright file');
  });
});
