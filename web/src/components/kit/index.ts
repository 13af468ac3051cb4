export * from './Icon';
export * from './controls';
export * from './feedback';
export * from './overlay';
export * from './layout';
export * from './brand';
export * from './focus';
export * from './tooltip';
