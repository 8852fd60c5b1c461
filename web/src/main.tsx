// Entry point of every page: binds the page that the entry page names and renders it in the shell.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './app/AppShell';
import { pageOfEntry } from './app/staticPages';
import './app.css';

const root = document.getElementById('root')!;
createRoot(root).render(
  <StrictMode>
    <AppShell page={pageOfEntry(root.dataset.page)} pageProps={{}} />
  </StrictMode>,
);
