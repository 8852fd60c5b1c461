// The choice of kind for a new data source: a CSV file, an Excel file or database tables.

import DnsOutlined from '@mui/icons-material/DnsOutlined';
import GridOnOutlined from '@mui/icons-material/GridOnOutlined';
import TableChartOutlined from '@mui/icons-material/TableChartOutlined';
import { Card, CardActionArea, Grid, Paper, Stack, Typography } from '@mui/material';
import type { ReactNode } from 'react';
import type { DataSourceType } from '../../../lib/model/records';

const TYPES: { type: DataSourceType; title: string; text: string; icon: ReactNode }[] = [
  {
    type: 'csv',
    title: 'CSV File',
    text: 'Import data from comma-separated values files (.csv)',
    icon: <TableChartOutlined />,
  },
  {
    type: 'excel',
    title: 'Excel File',
    text: 'Import data from Excel spreadsheets (.xlsx, .xls)',
    icon: <GridOnOutlined />,
  },
  {
    type: 'database',
    title: 'Database',
    text: 'Connect to SQL databases (PostgreSQL, MySQL, SQL Server)',
    icon: <DnsOutlined />,
  },
];

export function SourceTypeChoice({ onChoose }: { onChoose: (type: DataSourceType) => void }) {
  return (
    <Paper variant="outlined" sx={{ p: { xs: 2, md: 3 } }}>
      <Typography variant="h5" component="h2">
        Select Data Source Type
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 2 }}>
        Choose the type of data source you want to create:
      </Typography>
      <Grid container spacing={2}>
        {TYPES.map((t) => (
          <Grid key={t.type} size={{ xs: 12, md: 4 }}>
            <Card variant="outlined" sx={{ height: '100%' }}>
              <CardActionArea
                sx={{ p: 2.5, height: '100%', alignItems: 'flex-start' }}
                data-testid={`type-${t.type}`}
                onClick={() => onChoose(t.type)}
              >
                <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', mb: 1, color: 'primary.main' }}>
                  {t.icon}
                  <Typography sx={{ fontWeight: 700, color: 'text.primary' }}>{t.title}</Typography>
                </Stack>
                <Typography variant="body2" color="text.secondary">
                  {t.text}
                </Typography>
              </CardActionArea>
            </Card>
          </Grid>
        ))}
      </Grid>
    </Paper>
  );
}
