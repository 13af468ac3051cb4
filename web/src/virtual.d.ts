// Modules the build generates.
declare module 'virtual:licenses' {
  export const packages: { name: string; version: string; license: string; home: string }[];
  export const sqlcipher: string;
}
