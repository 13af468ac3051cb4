export interface PackageRow {
  name: string;
  version: string;
  license: string;
  home: string;
}
export const LINKED_MODULES: string[];
export function debianLicense(text: string): string;
export function collectLicenses(): PackageRow[];
export function sqlcipherNotice(): string;
