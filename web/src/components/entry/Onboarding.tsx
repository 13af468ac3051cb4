// The screens of the entry that come from the onboarding and account modules.
export { Introduction as IntroSlides } from '../onboarding/Introduction';
export { Welcome } from '../onboarding/Welcome';
export { AccountGate } from '../account/AccountGate';
